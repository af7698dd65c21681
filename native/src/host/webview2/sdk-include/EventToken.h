// The SDK header names mingw-w64's eventtoken.h as Windows spells it; on a case-sensitive disk it needs this.
#include <eventtoken.h>
