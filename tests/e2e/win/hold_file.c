/* Holds a file open the way another program can on Windows: with no sharing,
 * so that no other process may open it until this one lets go.
 *
 * hold_file.exe PATH opens PATH, writes "held" and a line end to standard
 * output once it holds it, and lets go when its standard input ends.
 *
 * Build: x86_64-w64-mingw32-gcc -municode -O2 -static -o hold_file.exe hold_file.c
 */
#include <windows.h>

#include <stdio.h>

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        fputs("usage: hold_file.exe PATH\n", stderr);
        return 2;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold_file: cannot open the file (error %lu)\n", GetLastError());
        return 1;
    }
    fputs("held\n", stdout);
    fflush(stdout);
    char buffer[256];
    DWORD got = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, buffer, sizeof buffer, &got, NULL) && got > 0) {
    }
    CloseHandle(file);
    return 0;
}
