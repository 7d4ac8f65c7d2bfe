// The about window.
#pragma once

#include "platform/forms.h"

// A window whose label clicks go on to the form through the global Form2, which must be set before
// a click arrives.
class TForm2 : public platform::TForm {
public:
    TForm2();

    platform::TLabel* Label1;
    platform::TLabel* Label2;

    void FormClick(platform::TObject* Sender);
    void Label1Click(platform::TObject* Sender);
    void Label2Click(platform::TObject* Sender);
};

extern TForm2* Form2;
