/* trust_ca.exe CA-FILE: adds a certificate authority (PEM or DER) to the
 * ROOT store, so that the test servers' certificates pass the default checks
 * of the program under test. Exits nonzero when the certificate is not added.
 *
 * Build: x86_64-w64-mingw32-gcc -O2 -static -o trust_ca.exe trust_ca.c -lcrypt32
 */
#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char *read_file(const char *path, DWORD *size) {
    FILE *in = fopen(path, "rb");
    if (in == NULL) return NULL;
    unsigned char *data = NULL;
    size_t used = 0, capacity = 0;
    for (;;) {
        if (used == capacity) {
            size_t larger = capacity ? capacity * 2 : 4096;
            unsigned char *grown = realloc(data, larger);
            if (grown == NULL) break;
            data = grown;
            capacity = larger;
        }
        size_t got = fread(data + used, 1, capacity - used, in);
        used += got;
        if (got == 0) break;
    }
    int error = ferror(in) || data == NULL || used == capacity;
    fclose(in);
    if (error || used > MAXDWORD) {
        free(data);
        return NULL;
    }
    data[used] = '\0'; /* room was left by the loop: PEM is then a C string */
    *size = (DWORD)used;
    return data;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: trust_ca CA-FILE (PEM or DER)\n");
        return 2;
    }
    DWORD size = 0;
    unsigned char *contents = read_file(argv[1], &size);
    if (contents == NULL) {
        fprintf(stderr, "trust_ca: cannot read %s\n", argv[1]);
        return 1;
    }

    const BYTE *der = contents;
    DWORD der_size = size;
    BYTE *decoded = NULL;
    if (strstr((const char *)contents, "-----BEGIN") != NULL) {
        if (!CryptStringToBinaryA((const char *)contents, size, CRYPT_STRING_BASE64HEADER, NULL,
                                  &der_size, NULL, NULL) ||
            (decoded = malloc(der_size)) == NULL ||
            !CryptStringToBinaryA((const char *)contents, size, CRYPT_STRING_BASE64HEADER,
                                  decoded, &der_size, NULL, NULL)) {
            fprintf(stderr, "trust_ca: %s is no PEM certificate (error %lu)\n", argv[1],
                    GetLastError());
            return 1;
        }
        der = decoded;
    }

    if (!CertAddEncodedCertificateToSystemStoreA("ROOT", der, der_size)) {
        fprintf(stderr, "trust_ca: adding %s to ROOT failed (error 0x%08lx)\n", argv[1],
                GetLastError());
        return 1;
    }
    free(decoded);
    free(contents);
    return 0;
}
