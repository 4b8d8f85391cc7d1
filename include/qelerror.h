/*
 * qelerror.h - result codes shared by the CALS driver and its host library.
 *
 * Every operation returns a signed 32-bit integer: 0 (or a count, handle or
 * position where its documentation says so) on success, a negative code from
 * this table on failure.  The values are constants of the interface: hosts
 * compare against them, so none may ever change.
 *
 * Two further kinds of negative result travel through the same channels:
 * the codes of the host's tag services (see qeltags.h), which the driver
 * passes on unchanged, and -1, which QelCalsPageRead and QelCalsPageWrite
 * return with the real code left in the document (QelCalsError).
 */
#ifndef QEL_ERROR_H
#define QEL_ERROR_H

enum QelResult {
    QelOk = 0,
    QelErrShortRead = -4415,     /* a read delivered fewer bytes than asked */
    QelErrBadFormat = -4453,     /* not a document or page the driver serves */
    QelErrNoMemory = -4500,      /* no memory for an object, buffer or record */
    QelErrBadParameter = -4501,  /* invalid function or parameter */
    QelErrWrite = -4505,         /* writing failed, or the file is read-only */
    QelErrClose = -4507,         /* closing a file failed */
    QelErrCreate = -4508,        /* creating a file failed */
    QelErrShortWrite = -4509,    /* fewer bytes written than asked */
    QelErrBadHandle = -4510,     /* invalid handle */
    QelErrAccessDenied = -4513,  /* access denied, or a write to a URL */
    QelErrNotFound = -4514,      /* file or path not found, no more files */
    QelErrOpen = -4515,          /* opening a file or URL failed */
    QelErrSeek = -4517,          /* a seek failed or missed its position */
    QelErrEndOfData = -4522,     /* a page read found no data left */
    QelErrFileSystem = -4523,    /* any other file-system failure */
    QelErrDelete = -4524,        /* deleting a file failed */
    QelErrLockViolation = -4542, /* lock violation */
    QelErrSharingBuffer = -4543, /* sharing buffer exceeded */
    QelErrRead = -4546,          /* reading from a file failed */
    QelErrHostTooOld = -4594,    /* host library too old or without version */
    QelErrBadPage = -4607        /* page index beyond the single page */
};

#endif /* QEL_ERROR_H */
