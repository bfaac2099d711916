// Methods of SharePermission that are not built yet: each answers the default error 3300.
// (Every method of the class is built.)
#include "permission/permission_handler.h"
