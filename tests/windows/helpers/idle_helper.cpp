// A long-running child for the stop-by-image-name test, which runs it under the game server's
// image name. Says "ready" once running, then waits a minute and exits with 0 if nobody ends it.

#include <windows.h>

#include <cstdio>

int main() {
    std::puts("ready");
    std::fflush(stdout);
    Sleep(60 * 1000);
    return 0;
}
