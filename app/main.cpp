/*
 * Entry point: hands the process arguments to the application and returns its exit status.
 */
#include "app/application.h"

int main(int argc, char *argv[]) {
    return px::run_application(argc, argv);
}
