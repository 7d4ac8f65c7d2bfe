/* Starts a program with exactly the command line in the environment variable
   KELVORIX_LAUNCH_LINE (no quoting added or removed on the way), waits for it
   at most argv[1] milliseconds (30 s without it), and exits with its exit
   code: 124 when it had to be ended, 125 when it could not be started. Its
   standard handles are this program's own. KELVORIX_LAUNCH_SHOW, when set,
   is the show command its start-up information asks for (SW_...). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    DWORD bound = argc > 1 ? (DWORD)strtoul(argv[1], NULL, 10) : 30000;
    char* line = getenv("KELVORIX_LAUNCH_LINE");
    if (line == NULL) {
        fprintf(stderr, "launch: KELVORIX_LAUNCH_LINE is not set\n");
        return 125;
    }
    char* writable = _strdup(line); /* CreateProcessA may write to it */
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const char* show = getenv("KELVORIX_LAUNCH_SHOW");
    if (show != NULL && *show != '\0') {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = (WORD)strtoul(show, NULL, 10);
    }
    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, writable, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "launch: cannot start %s (error %lu)\n", line, GetLastError());
        free(writable);
        return 125;
    }
    free(writable);
    DWORD code = 124;
    if (WaitForSingleObject(process.hProcess, bound) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 124);
        WaitForSingleObject(process.hProcess, 5000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}
