#pragma once

// The application's entry: opens the main window and runs the event loop.
int velmoraMain(int argc, char** argv);
