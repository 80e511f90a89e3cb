#include "yamaha-tool/CommandLine.h"

int main (int argc, char** argv)
{
    return quillmere::yamaha::runEntryPoint (argc, argv);
}
