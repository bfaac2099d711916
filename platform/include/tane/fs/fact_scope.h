// Request-long answers of file-system and volume queries (tane::fs::FactScope).
#pragma once

namespace tane {
namespace fs {

// File-system facts asked once per request: while the outermost scope of a thread lives,
// the answers of TANEGetFSType, of the writable test of VolumePathParseEx, of
// TANEVolumeOfPath and the volume kind of TANEShareDBEnumTypeMatched are kept per path and given
// again for the same path (a listing asks them for the same volume once per folder, and for one
// folder from several extras). Failures are not kept. Scopes nest; inner ones do nothing. For
// requests that only read: what a request changed itself (a volume registered, a file system
// mounted) would not be seen within its scope.
class FactScope {
 public:
  FactScope();
  ~FactScope();
  FactScope(const FactScope&) = delete;
  FactScope& operator=(const FactScope&) = delete;

 private:
  bool outer_ = false;
};

}  // namespace fs
}  // namespace tane
