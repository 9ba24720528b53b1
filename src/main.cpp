/*
 * The program's entry: all work is handed to torvane::shell::run.
 */
#include "shell/shell.hpp"

int main() { torvane::shell::run(); }
