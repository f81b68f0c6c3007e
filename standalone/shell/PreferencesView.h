#pragma once
// The Preferences dialog on the desktop: a GTK dialog that shows every
// control of kPreferencesLayout where the layout puts it (dialog units times
// 1.5) and hands each user action to the PreferencesModel, which does the
// work; after each action the controls show the model's lists again.
// Main thread only.
#include <map>

#include <gtk/gtk.h>

#include "standalone/PreferencesModel.h"

namespace orl::shell {

class PreferencesView {
public:
    // Opens the model (the lists are filled and Cancel's copy is taken) and
    // builds the dialog over parent (may be null).
    PreferencesView(plugin::PreferencesModel& model, GtkWindow* parent);
    ~PreferencesView();
    PreferencesView(const PreferencesView&) = delete;
    PreferencesView& operator=(const PreferencesView&) = delete;

    // Runs the dialog until OK (kPrefOK) or Cancel (kPrefCancel); closing
    // the window is a Cancel.
    int Run();

    GtkWidget* Dialog() const { return mDialog; }
    // The widget of a control with an id (null for another id).
    GtkWidget* Control(plugin::EPreferencesControl id) const;
    // A click on row of the MIDI input list, as the list's click handler makes it.
    void ClickMidiInputRow(int row);

private:
    enum MidiColumn { kColumnIcon, kColumnName, kColumnCount };

    void Build(GtkWindow* parent);
    void ShowModel();
    void ShowMidiInputRows();
    void OnComboChanged(GtkComboBox* combo);
    void OnButton(plugin::EPreferencesControl id);

    static void ComboChanged(GtkComboBox* combo, gpointer self);
    static void ButtonClicked(GtkButton* button, gpointer self);
    static gboolean ListPressed(GtkWidget* list, GdkEventButton* event, gpointer self);

    plugin::PreferencesModel& mModel;
    GtkWidget* mDialog = nullptr;
    GtkListStore* mMidiRows = nullptr;
    GtkTreeViewColumn* mNameColumn = nullptr;
    GdkPixbuf* mCheckIcons[2] = {nullptr, nullptr}; // unchecked, checked
    std::map<int, GtkWidget*> mControls;
    bool mSyncing = false; // the view itself is changing the controls
    int mResult = plugin::kPrefCancel;
};

} // namespace orl::shell
