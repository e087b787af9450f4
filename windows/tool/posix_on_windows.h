/* posix_on_windows.h -- the few POSIX calls the tool's sources make, for the
   64-bit Windows build of kestrava.exe.  Force-included (-include) into
   every source of the tool, ahead of everything else.

   File names reach the tool as UTF-8 (main_windows.cpp converts the wide
   command line), so every call that takes a name converts it back to UTF-16
   and uses the wide CRT call: any file name Windows allows works, whatever
   the active code page.  Files open in binary mode: the tool sees the bytes
   as they are (CRLF included; it drops the CR itself).

   The names are swapped by object-like macros after the system headers have
   declared the originals, so `Input::open` and `::open` are renamed alike in
   every source of the tool and nothing else changes. */
#ifndef KESTRAVA_POSIX_ON_WINDOWS_H
#define KESTRAVA_POSIX_ON_WINDOWS_H

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

/* stat with a 64-bit size, for names given in UTF-8. */
struct kestrava_win_stat {
    unsigned short st_mode;
    long long st_size;
};
int kestrava_win_stat(const char *utf8_name, struct kestrava_win_stat *st);
int kestrava_win_fstat(int fd, struct kestrava_win_stat *st);
/* open(2) for a name in UTF-8, always in binary mode ("/dev/null" is NUL). */
int kestrava_win_open(const char *utf8_name, int flags, ...);
/* A console that draws VT sequences (the progress bar's "\033[K"), not
   merely a character device: NUL is one too, for the CRT's isatty. */
int kestrava_win_isatty(int fd);

#ifdef __cplusplus
}
#endif

#define stat kestrava_win_stat
#define fstat kestrava_win_fstat
#define open kestrava_win_open
#define isatty kestrava_win_isatty
#undef O_CLOEXEC
#define O_CLOEXEC O_NOINHERIT
/* No read-ahead hint on Windows; the system caches sequential reads. */
#define POSIX_FADV_SEQUENTIAL 0
static inline int posix_fadvise(int fd, long long offset, long long length, int advice) {
    (void)fd, (void)offset, (void)length, (void)advice;
    return 0;
}

#endif
