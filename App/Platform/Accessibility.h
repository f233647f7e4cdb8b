#pragma once

class QQmlEngine;

// Our side of the desktop's accessibility interface.
namespace Accessibility {

// Puts our interfaces for text fields, buttons and scopes in front of Qt Quick's (see
// AccessibleTextField, AccessibleButton, AccessibleScopeInterface) and keeps
// the text of secret fields out of the change notifications sent to assistive tools. Call before
// the first view loads: it imports QtQuick into `engine` first, so that the toolkit's own factory
// is in place and ours is asked before it.
void install(QQmlEngine &engine);

} // namespace Accessibility
