/*
 * Hands the whole command line to render_main and returns its exit status.
 */
#include "render/render.h"

int main(int argc, char** argv) { return meridex::render_main(argc, argv); }
