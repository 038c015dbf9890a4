// SPDX-License-Identifier: MIT
#pragma once

// Qt's own texts (the standard buttons, the editors' context menus) in the
// user's language, from the toolkit's installed catalogues, and the layout
// direction of that language. The system's own texts are not translated:
// they are its words in every language. Called once, after the
// QApplication exists and before any window.
void LoadToolkitTranslations();
