// Compiled only to make the precompiled headers that the other targets share.
