// The errno and resolver-code translation: any value gives a number and a
// text, the same each time, and well-known values keep their numbers.
#include "Require.h"
#include "socket/WinsockErrors.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Require(WinsockErrors::FromErrno(ECONNREFUSED) == 10061);
    Require(WinsockErrors::FromLookup(EAI_NONAME, 0) == 11001);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        int32_t a = 0;
        int32_t b = 0;
        std::memcpy(&a, data + i, 4);
        std::memcpy(&b, data + i + 4, 4);
        const int fromErrno = WinsockErrors::FromErrno(a);
        Require(fromErrno == WinsockErrors::FromErrno(a));
        Require(a == 0 ? fromErrno == 0 : fromErrno > 0);
        const int fromLookup = WinsockErrors::FromLookup(a, b);
        Require(fromLookup == WinsockErrors::FromLookup(a, b));
        Require(a == 0 ? fromLookup == 0 : fromLookup > 0);
        Require(!WinsockErrors::ErrnoText(a).isNull());
        Require(!WinsockErrors::LookupText(a, b).isNull());
        Require(!WinsockErrors::Text(a).isEmpty());
    }
    return 0;
}
