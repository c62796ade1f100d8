/*
 * Keeps the dialog views in force in one module-wide pointer; the scoped setter restores the
 * previous pointer, so scopes nest.
 */
#include "DialogViews.h"

namespace valmora {

namespace {

DialogViews* gViews = nullptr;

}  // namespace

void SetDialogViews(DialogViews* views) { gViews = views; }

DialogViews* CurrentDialogViews() { return gViews; }

ScopedDialogViews::ScopedDialogViews(DialogViews& views) : FPrevious(gViews) { gViews = &views; }

ScopedDialogViews::~ScopedDialogViews() { gViews = FPrevious; }

}  // namespace valmora
