// A test hook of the host library: consulted at the start of every tag
// service, it can make that call fail as a refusing host would.  Not part
// of the library's exports; tests reach it through the static library.
#ifndef QEL_HOST_TAGFAULT_H
#define QEL_HOST_TAGFAULT_H

// Called with the service's name ("TagListAdd", ...); true refuses the call
// (TagErrRefused, or null for TagCreate and TagListFind).  Null (the
// default) refuses nothing.
using TagFaultHook = bool (*)(const char *service);
void TagSetFaultHook(TagFaultHook hook) noexcept;

// Lists and entries alive in the process, so tests can see that a failed
// call left nothing behind.
long TagLiveObjects() noexcept;

#endif
