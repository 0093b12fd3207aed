#pragma once

namespace quillet {

// What every process of the product sets up before anything else, the
// program and its command-line driver alike:
// - SIGXFSZ is ignored, so that a write past the file-size limit fails with
//   EFBIG and is reported like a full disk instead of killing the program;
// - SIGTERM, SIGINT and SIGHUP remove the temporary files of the writes in
//   progress, then end the process as they would (removeTemporaryFilesOnTermination);
// - the process is made known to the product's other processes
//   (processWriters), and its list goes at its end when it wrote nothing.
// Safe to call more than once; a process forked from a set-up one sets
// itself up anew.
void setUpProcess();

} // namespace quillet
