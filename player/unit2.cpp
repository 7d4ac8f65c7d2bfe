#include "player/unit2.h"

#include "platform/application.h"
#include "player/unit1.h"
#include "player/unit2_form.h"

using namespace platform;

TForm2* Form2 = nullptr;

TForm2::TForm2() : TForm(Form2Description()), Label1(FindLabel("Label1")), Label2(FindLabel("Label2")) {
    OnClick = [this](TObject* sender) { FormClick(sender); };
    Label1->OnClick = [this](TObject* sender) { Label1Click(sender); };
    Label2->OnClick = [this](TObject* sender) { Label2Click(sender); };
}

void TForm2::FormClick(TObject*) {
    if (Form1 != nullptr && Form1->Visible()) {
        Form2->SetVisible(false);
    } else {
        Application->Terminate();
    }
}

void TForm2::Label1Click(TObject*) { Form2->Click(); }
void TForm2::Label2Click(TObject*) { Form2->Click(); }

// The "[about]" label of the player window shows or hides the about window
// against the player window's right edge.
void TForm1::Label4Click(TObject*) {
    Form2->SetVisible(!Form2->Visible());
    Form2->SetLeft(Left() + Width());
    Form2->SetTop(Top());
    Form2->SetHeight(Height());
}
