/* A stand-in host: a tiny program that only waits, for as many milliseconds
   as its first argument says (ten minutes without one). Copied into a host
   folder under the name of the host's executable. */
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
    long ms = argc > 1 ? atol(argv[1]) : 600000;
    if (ms > 0) Sleep((DWORD)ms);
    return 0;
}
