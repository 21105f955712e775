#pragma once

class QLayout;

// Empties a layout that a rebuild fills again. The old widgets leave the tree at once (so
// lookups see only the new ones) and are deleted later, since one of them may be running the
// click that asked for the rebuild.
void clearLayout(QLayout* layout);
