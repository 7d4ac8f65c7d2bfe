/* A stand-in game that waits for its companion: starts the program of its
   music folder by CreateProcess with the music folder as the working folder,
   waits for it to end, and at once reads a file the companion was to write.

     wait_game.exe FILE ARGUMENT...

   starts "<own folder>\music\kelvorix.exe" ARGUMENT..., waits, and prints
   "exit <code> <ms>" (the companion's exit code, and how long the wait took),
   "woke <us>" (when the wait ended, in microseconds of the Linux clock),
   then "file <bytes>" with what <music folder>\FILE holds at that moment, or
   "nofile <error>". Exits 0, or 3 when the companion cannot be started or
   waited for. With KELVORIX_GAME_TMP set, the companion's TMP and TEMP are
   that folder. */
#define _WIN32_WINNT 0x0602 /* GetSystemTimePreciseAsFileTime */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: wait_game FILE ARGUMENT...\n");
        return 2;
    }
    char folder[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 3;
    char* slash = strrchr(folder, '\\');
    if (slash == NULL) return 3;
    strcpy(slash + 1, "music");

    char line[4096];
    int used = snprintf(line, sizeof line, "\"%s\\kelvorix.exe\"", folder);
    for (int i = 2; i < argc && used > 0 && (size_t)used < sizeof line; ++i)
        used += snprintf(line + used, sizeof line - (size_t)used, " %s", argv[i]);

    wchar_t temp[MAX_PATH];
    DWORD tempLength = GetEnvironmentVariableW(L"KELVORIX_GAME_TMP", temp, MAX_PATH);
    if (tempLength > 0 && tempLength < MAX_PATH) {
        SetEnvironmentVariableW(L"TMP", temp);
        SetEnvironmentVariableW(L"TEMP", temp);
    }

    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    const DWORD began = GetTickCount();
    if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, folder, &startup, &process)) {
        printf("failed %lu\n", (unsigned long)GetLastError());
        return 3;
    }
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) {
        printf("nowait %lu\n", (unsigned long)GetLastError());
        return 3;
    }
    FILETIME woke;
    GetSystemTimePreciseAsFileTime(&woke);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    printf("exit %lu %lu\n", (unsigned long)code, (unsigned long)(GetTickCount() - began));
    /* 100 ns units from 1601 to microseconds from 1970. */
    const unsigned long long units = ((unsigned long long)woke.dwHighDateTime << 32) | woke.dwLowDateTime;
    printf("woke %llu\n", (units - 116444736000000000ull) / 10);

    char path[MAX_PATH * 2];
    snprintf(path, sizeof path, "%s\\%s", folder, argv[1]);
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        printf("nofile %lu\n", (unsigned long)GetLastError());
    } else {
        char bytes[4096];
        size_t got = fread(bytes, 1, sizeof bytes, file);
        fclose(file);
        printf("file ");
        fwrite(bytes, 1, got, stdout);
        printf("\n");
    }
    fflush(stdout);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
