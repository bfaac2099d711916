// Request-long answers of file-system queries (tane::fs::FactScope).
#include "fs/fact_scope.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "tane/fs/fact_scope.h"

namespace tane {
namespace fs {
namespace {

// The answers of this thread's outermost scope by kind and path; null without a scope.
struct Facts {
  std::unordered_map<std::string, int> answers;
  std::unordered_map<std::string, std::string> texts;
  std::unordered_map<std::string, std::shared_ptr<const void>> objects;
};
// Each thread has its own pointer, so the maps need no lock and a scope opened on one thread keeps
// nothing for another.
thread_local std::unique_ptr<Facts> tFacts;

std::string FactKey(const char* kind, const std::string& path) {
  std::string key(kind);
  // The zero byte ends the kind, which cannot contain one itself: without it, kind "ab" with path
  // "c" and kind "a" with path "bc" would both give "abc".
  key.push_back('\0');
  key += path;
  return key;
}

}  // namespace

FactScope::FactScope() {
  // A nested scope shares the answers already kept and leaves outer_ alone, so its end does not
  // drop them.
  if (tFacts) return;
  tFacts.reset(new Facts);
  outer_ = true;
}

FactScope::~FactScope() {
  if (outer_) tFacts.reset();
}

bool KeptFact(const char* kind, const std::string& path, int* answer) {
  if (!tFacts) return false;
  auto it = tFacts->answers.find(FactKey(kind, path));
  // On a miss *answer stays untouched; TANEGetFSType then asks the system and keeps only a type
  // that is not negative.
  if (it == tFacts->answers.end()) return false;
  *answer = it->second;
  return true;
}

void KeepFact(const char* kind, const std::string& path, int answer) {
  if (tFacts) tFacts->answers[FactKey(kind, path)] = answer;
}

bool KeptText(const char* kind, const std::string& path, std::string* answer) {
  if (!tFacts) return false;
  auto it = tFacts->texts.find(FactKey(kind, path));
  if (it == tFacts->texts.end()) return false;
  *answer = it->second;
  return true;
}

void KeepText(const char* kind, const std::string& path, const std::string& answer) {
  if (tFacts) tFacts->texts[FactKey(kind, path)] = answer;
}

std::shared_ptr<const void> KeptAny(const char* kind, const std::string& path) {
  if (!tFacts) return nullptr;
  auto it = tFacts->objects.find(FactKey(kind, path));
  return it == tFacts->objects.end() ? nullptr : it->second;
}

void KeepAny(const char* kind, const std::string& path, std::shared_ptr<const void> answer) {
  // The map's share of ownership keeps the raw pointer from KeptObject valid after that function
  // drops its shared_ptr.
  if (tFacts) tFacts->objects[FactKey(kind, path)] = std::move(answer);
}

bool FactsKept() { return tFacts != nullptr; }

}  // namespace fs
}  // namespace tane
