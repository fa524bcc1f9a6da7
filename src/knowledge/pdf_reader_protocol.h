// What passes between the application and its PDF reader, the small executable quorvel-pdf-reader that
// reads one PDF in a process of its own so that a document that takes too long can be stopped: poppler
// offers no way to stop a page once begun, but a process can always be killed.
//
// The reader takes the PDF's bytes on standard input and writes to standard output; it exits with 0
// after the document's text, with kPdfReaderRefused after the reason the document cannot be read, and
// with anything else only when something went wrong that it could not describe. Its one argument is the
// application's process id: the reader does not outlive the application.
#pragma once

namespace quorvel {

inline constexpr const char* kPdfReaderFile = "quorvel-pdf-reader";
inline constexpr int kPdfReaderRefused = 3;

}  // namespace quorvel
