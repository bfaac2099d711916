// Element building without HTML strings: every text goes through textContent, so whatever a
// folder name or description holds is shown as text and never parsed as markup.
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      el.addEventListener(key.slice(2), value);
    } else if (key === 'text') {
      el.textContent = String(value);
    } else if (key === 'dataset') {
      Object.assign(el.dataset, value);
    } else if (value === true) {
      el.setAttribute(key, '');
    } else {
      el.setAttribute(key, String(value));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function clear(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

let nextId = 0;
// A unique id for label/control pairs.
export function uid(prefix) {
  nextId += 1;
  return `${prefix}-${nextId}`;
}

// A labelled input: returns {row, input}.
export function field(label, attrs = {}) {
  const id = uid('f');
  const input = h(attrs.tag || 'input', { id, ...attrs, tag: undefined });
  const row = h('div', { class: attrs.type === 'checkbox' ? 'field check' : 'field' });
  if (attrs.type === 'checkbox') row.append(input, h('label', { for: id, text: label }));
  else row.append(h('label', { for: id, text: label }), input);
  return { row, input };
}

export function select(label, options, value) {
  const id = uid('s');
  const sel = h('select', { id });
  for (const [v, text] of options) sel.append(h('option', { value: v, text, selected: v === value }));
  return { row: h('div', { class: 'field' }, h('label', { for: id, text: label }), sel), input: sel };
}
