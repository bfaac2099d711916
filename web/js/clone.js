// Clone of a folder, live or from one of its snapshots, into a new folder (`clone`).
import { call } from './api.js';
import { h, field, formDialog, localTime } from './dom.js';
import { say } from './msg.js';
import { nameProblem, volumeProblem } from './checks.js';
import { warningLines } from './texts.js';
import { knownVolumes, volumeField } from './volumes.js';

// source: the folder's list entry ({name, vol_path}); snapshot: its name, or '' for the live
// folder. done() runs after a clone was made.
export async function cloneFolder(source, snapshot, done) {
  const vols = await knownVolumes();
  let name;
  let vol;
  let desc;
  const from = snapshot ? `the snapshot of ${localTime(snapshot)} of ${source.name}` : source.name;
  formDialog(`Clone ${from}`, (form) => {
    name = field('Name of the new folder', { value: `${source.name}-copy` });
    vol = volumeField('Volume of the new folder', source.vol_path, vols);
    desc = field('Description', { value: snapshot ? `Copy of ${source.name} as of ${localTime(snapshot)}` : `Copy of ${source.name}` });
    form.append(h('p', { text: `The new folder starts with the files of ${from}.` }), name.row, vol.row, desc.row);
  }, async () => {
    const problems = [nameProblem(name.input.value), volumeProblem(vol.input.value)].filter(Boolean);
    if (problems.length) return problems;
    const shareinfo = { name: name.input.value, name_org: source.name, vol_path: vol.input.value, desc: desc.input.value };
    try {
      await call('TANE.Core.Share', 'clone', { shareinfo, snapshot: snapshot || undefined });
    } catch (e) {
      return [e.message, ...warningLines(e.errors)];
    }
    say(`Cloned ${from} as ${shareinfo.name}.`, 'note');
    done();
    return [];
  }, 'Clone');
}
