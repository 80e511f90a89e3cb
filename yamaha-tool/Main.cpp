#include "yamaha-tool/CommandLine.h"

int main (int argc, char** argv)
{
    return quillmere::yamaha::runCommandLine ({ argv, argv + argc });
}
