/* A stand-in game: starts the program of its music folder the way a game
   does, by CreateProcess with the music folder as the working folder, and
   ends by itself.

     game.exe RUN_MS START_MS[,START_MS...] ARGUMENT...

   starts "<own folder>\music\kelvorix.exe" ARGUMENT... at each START_MS
   after its own start (a later start is a newer copy started the same way),
   does not wait for it, and exits 0 after RUN_MS. Each start is reported on
   standard output as "started <ms>" or "failed <ms> <error>". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static void Start(const char* folder, const char* line, DWORD at) {
    char* writable = _strdup(line); /* CreateProcessA may write to it */
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (CreateProcessA(NULL, writable, NULL, NULL, FALSE, 0, NULL, folder, &startup, &process)) {
        printf("started %lu\n", (unsigned long)at);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        printf("failed %lu %lu\n", (unsigned long)at, (unsigned long)GetLastError());
    }
    fflush(stdout);
    free(writable);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: game RUN_MS START_MS[,START_MS...] ARGUMENT...\n");
        return 2;
    }
    const DWORD began = GetTickCount();
    const DWORD run = (DWORD)strtoul(argv[1], NULL, 10);

    char folder[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 3;
    char* slash = strrchr(folder, '\\');
    if (slash == NULL) return 3;
    strcpy(slash + 1, "music");

    char line[4096];
    int used = snprintf(line, sizeof line, "\"%s\\kelvorix.exe\"", folder);
    for (int i = 3; i < argc && used > 0 && (size_t)used < sizeof line; ++i)
        used += snprintf(line + used, sizeof line - (size_t)used, " %s", argv[i]);

    char* starts = _strdup(argv[2]);
    for (char* next = strtok(starts, ","); next != NULL; next = strtok(NULL, ",")) {
        const DWORD at = (DWORD)strtoul(next, NULL, 10);
        const DWORD now = GetTickCount() - began;
        if (at > now) Sleep(at - now);
        Start(folder, line, at);
    }
    free(starts);
    const DWORD now = GetTickCount() - began;
    if (run > now) Sleep(run - now);
    return 0;
}
