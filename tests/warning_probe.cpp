// A probe of the build's warnings: the narrowing below draws -Wconversion's
// warning, which a build that turns warnings into errors refuses.
short narrowed(long value)
{
    return value;
}
