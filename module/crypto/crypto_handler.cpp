// ShareCryptoHandler: its construction and the exclusive lock that refuses writers while an
// encryption job holds the system.
#include "crypto/crypto_handler.h"

#include "tane/base/conf.h"

ShareCryptoHandler::ShareCryptoHandler(TANE::APIRequest* request, TANE::APIResponse* response)
    : HandlerFrame(request, response) {}

ShareCryptoHandler::~ShareCryptoHandler() {}

// Refuses at once while an encryption job holds the system.
bool ShareCryptoHandler::ExLock() { return ExLockUnlessEncrypting(); }
