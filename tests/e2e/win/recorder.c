/* Stand-in for the programs the launcher starts (the tunnel client, winget,
 * java): it records how it was called and exits 0.
 *
 * The record is NAME.args in the current folder, NAME being this program's
 * file name without extension, with one line "[arg]\n" per argument after
 * argv[0]. Arguments are written in UTF-8, like the POSIX stand-in's. The
 * record appears whole: it is written under a temporary name and renamed.
 *
 * Build: x86_64-w64-mingw32-gcc -municode -O2 -static -o recorder.exe recorder.c
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static void fail(const char *what) {
    fprintf(stderr, "recorder: %s failed (error %lu)\n", what, GetLastError());
    exit(1);
}

/* Writes one argument in UTF-8; the arguments come in UTF-16. */
static int write_utf8(FILE *out, const wchar_t *text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (size <= 0) return 0;
    char *bytes = malloc((size_t)size);
    if (bytes == NULL) return 0;
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, NULL, NULL);
    /* size counts the terminating zero, which is not written */
    int ok = fwrite(bytes, 1, (size_t)size - 1, out) == (size_t)size - 1;
    free(bytes);
    return ok;
}

int wmain(int argc, wchar_t **argv) {
    /* The name under which the program was copied, whatever argv[0] says:
     * "start java.exe" and "winget" reach it by different spellings. */
    static wchar_t module[32768];
    DWORD length = GetModuleFileNameW(NULL, module, sizeof module / sizeof module[0]);
    if (length == 0 || length >= sizeof module / sizeof module[0]) fail("GetModuleFileNameW");

    wchar_t *name = module;
    for (wchar_t *p = module; *p != L'\0'; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    wchar_t *dot = wcsrchr(name, L'.');
    if (dot != NULL && dot != name) *dot = L'\0';

    wchar_t record[32800];
    wchar_t partial[32800];
    swprintf(record, sizeof record / sizeof record[0], L"%ls.args", name);
    swprintf(partial, sizeof partial / sizeof partial[0], L"%ls.args.%lu.tmp", name,
             GetCurrentProcessId());

    /* Binary mode: lines end in LF alone, as on POSIX. */
    FILE *out = _wfopen(partial, L"wb");
    if (out == NULL) fail("creating the record");
    int ok = 1;
    for (int i = 1; i < argc && ok; ++i)
        ok = fputc('[', out) != EOF && write_utf8(out, argv[i]) && fputs("]\n", out) != EOF;
    if (fclose(out) != 0) ok = 0;
    if (!ok) {
        _wremove(partial);
        fail("writing the record");
    }
    if (!MoveFileExW(partial, record, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        _wremove(partial);
        fail("renaming the record");
    }
    return 0;
}
