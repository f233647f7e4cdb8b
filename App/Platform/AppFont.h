#pragma once

// The text font of the whole application.
namespace AppFont {

// Makes a font with both Chinese and Latin glyphs the application's default, so that mixed text
// ("退出 Vellumor") is set in one face and one weight. Needs the QGuiApplication.
void apply();

} // namespace AppFont
