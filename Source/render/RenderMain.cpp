#include "render/RenderCommand.h"

#include <unistd.h>

// No message loop and no GUI: the processor is a model, and rendering touches no
// Component.
int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    struct StdStream : juce::OutputStream
    {
        explicit StdStream (FILE* f) : file (f) {}
        void flush() override { std::fflush (file); }
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return 0; }
        bool write (const void* data, size_t size) override { return std::fwrite (data, 1, size, file) == size; }
        FILE* file;
    };

    StdStream out (stdout), err (stderr);
    return runRenderCommand (args, out, err, isatty (fileno (stdout)) != 0);
}
