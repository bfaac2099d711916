// ShareHandler: its construction and the exclusive lock that refuses writers while an
// encryption job holds the system.
#include "share/share_handler.h"

ShareHandler::ShareHandler(TANE::APIRequest* request, TANE::APIResponse* response)
    : HandlerFrame(request, response) {}

ShareHandler::~ShareHandler() {}

// Refuses at once while an encryption job holds the system.
bool ShareHandler::ExLock() { return ExLockUnlessEncrypting(); }
