// The process's limit on open files.
#pragma once

namespace quillfen::http {

// Raises the soft limit on open files to the hard limit, so that the server
// can hold as many connections as the system lets it. Failures are ignored.
void raiseOpenFileLimit();

} // namespace quillfen::http
