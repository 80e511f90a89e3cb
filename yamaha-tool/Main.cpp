/*
 * Calls ignoreFileSizeSignal before runEntryPoint, whose result becomes the exit status.
 */
#include "platform/FileSizeLimit.h"
#include "yamaha-tool/CommandLine.h"

int main (int argc, char** argv)
{
    quillmere::platform::ignoreFileSizeSignal();
    return quillmere::yamaha::runEntryPoint (argc, argv);
}
