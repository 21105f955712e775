#include "main.h"

int main(int argc, char** argv) { return velmoraMain(argc, argv); }
