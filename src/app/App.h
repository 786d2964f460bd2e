#pragma once
#include "core/AppState.h"

// The one application object: runs the start-up sequence that opens the login, update and
// game windows in turn, and holds what they hand each other (its base).
class CTorvaneApp : public CAppState {
public:
    CTorvaneApp();
    ~CTorvaneApp() override;

    // Runs the whole sequence; always false, as there is no loop of the application's own.
    virtual bool InitInstance();
    // The process exit code.
    virtual int ExitInstance();
};

extern CTorvaneApp theApp;
