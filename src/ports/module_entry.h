/* The C interface between `orrimba` and its GTK module. */
#ifndef ORRIMBA_MODULE_ENTRY_H
#define ORRIMBA_MODULE_ENTRY_H

#ifdef __cplusplus
extern "C" {
#endif

#define ORRIMBA_MODULE_ABI 1

typedef struct OrrimbaModuleArgs {
    int abi; /* ORRIMBA_MODULE_ABI */
    int argc;
    char** argv;
    int lock_fd;   /* the single-instance lock, held for the process's life; -1 when none */
    int listen_fd; /* the socket later launches connect to; -1 when none */
} OrrimbaModuleArgs;

typedef int (*OrrimbaModuleMain)(const OrrimbaModuleArgs* args);

#define ORRIMBA_MODULE_ENTRY "orrimba_gtk_main"

#ifdef __cplusplus
}
#endif

#endif
