#pragma once
// For a child process that runs the real start-up: once the application object exists, watch
// for a modal message box, print what it shows on standard output and press its OK button.

namespace pxtest {

// Arms the watcher; call before the application object is created.
void dismiss_dialogs_when_shown();

} // namespace pxtest
