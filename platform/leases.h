// Leases and watches on files by their descriptor, for the rewrite of
// message files that a board node may hold open.
//
// The lease taken here is a read lease on a descriptor opened for reading: it
// can be had only while no descriptor of the file is open for writing,
// anywhere, and while it is held another process's open of the file for
// writing (or truncating) waits, up to the kernel's lease-break time, until
// the lease is let go. Opens for reading, the run's own among them, neither
// stand in its way nor wait for it. So a lease tells for sure that nobody can
// write to the file, and keeps it so while its name is given to a new text.
// An open that began before the name moved (its path already looked up) goes
// on, once the lease is let go, to the file that is no longer under the name;
// a watch on that file (through the descriptor, since it has no name any
// more) tells when such a node writes to it or closes it.
//
// The kernel tells a lease's holder of a waiting open by a signal. The
// leases here have it send a real-time signal that the program ignores, so
// the signal is dropped as it is sent: no handler of the program ever sees
// one, and it cannot pile up. Whether an open waits is asked of the lease
// instead (hostLeaseBroken).
//
// Like the calls of hostfiles, none of these touches the screen or the
// keyboard, so background threads may make them.
#pragma once

#include "platform/hostfiles.h"

enum HostLease {
    HostLeaseTaken,   // nobody has the file open for writing
    HostLeaseInUse,   // a descriptor of the file is open for writing
    HostLeaseRefused, // the file system or the run's rights allow no lease
};

// Takes a lease on the file, open for reading; `error` gets the error number of a
// refusal (EACCES: neither the file's owner nor allowed to lease any file;
// EINVAL: a file system without leases, or leases switched off).
HostLease takeHostLease(HostFile& file, int& error);
// Whether another process has begun to open the file for writing since the
// lease was taken: its open waits until the lease is let go.
bool hostLeaseBroken(const HostFile& file);
// Lets the lease go; an open waiting for it goes on. Closing the descriptor
// lets it go too.
void releaseHostLease(HostFile& file);

// An inotify instance watching files for writes and closes.
struct HostWatch {
    int fd = -1;
    HostWatch() = default;
    HostWatch(const HostWatch&) = delete;
    HostWatch& operator=(const HostWatch&) = delete;
    ~HostWatch();
};

// Each returns 0 when done, or the error number.
int openHostWatch(HostWatch& watch);
// Watches the open file for writes and closes by anyone, even when it no
// longer has a name; `id` identifies the watch for unwatchHostFile.
int watchHostFile(HostWatch& watch, const HostFile& file, int& id);
// Before the descriptor is closed (its close would be an event of its own).
void unwatchHostFile(HostWatch& watch, int id);
// Waits until a watched file was written to or closed, or for timeoutMs;
// the events are used up. True when there were any.
bool waitForHostWatch(HostWatch& watch, int timeoutMs);
