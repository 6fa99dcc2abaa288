#pragma once

namespace px {

// Runs the whole application with the process's arguments; returns its exit status.
int run_application(int argc, char *argv[]);

} // namespace px
