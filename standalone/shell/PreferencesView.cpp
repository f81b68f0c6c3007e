/*
 * Shows the preferences model as a modal GTK dialog whose widgets are placed from a table of
 * controls. A signal handler reads the control's id from the widget or the row under the pointer,
 * passes the choice to the model, and ShowModel or ShowMidiInputRows then refills the widgets from
 * it. Refilling raises the same signals, so mSyncing marks that time and the handlers for choices
 * return early. The constructor opens the model and fills the dialog; Run then blocks until it is
 * closed and returns the result.
 */
#include "standalone/shell/PreferencesView.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/MainThread.h"
#include "standalone/shell/MidiInCheckIcon.h"

namespace orl::shell {

using plugin::EPreferencesControl;
using plugin::PrefControlKind;

namespace {

constexpr int kMidiRowHeight = 15;        // points
constexpr const char* kMidiRowFont = "10"; // the system font at 10 points
constexpr int kPixelsPerNameByte = 6;
constexpr int kNameColumnPadding = 30;
constexpr int kComboRowUnits = 14; // a drop-down list's closed height; the layout gives its open height
constexpr int kStatusLines = 4;

// Compact controls, so that the dialog holds its layout at the size it was drawn for.
constexpr const char* kCompactStyle =
    "combobox button, button { min-height: 0; padding-top: 1px; padding-bottom: 1px; }"
    "label, combobox, button, treeview { font-size: 9pt; }";

int Scaled(int units)
{
    return static_cast<int>(units * plugin::kDialogUnitScale);
}

GdkPixbuf* MakeCheckIcon(bool checked)
{
    // GdkPixbuf keeps a pointer to the pixels: they live in a copy it frees.
    const CheckIconPixels pixels = BuildMidiInCheckIcon(checked);
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kCheckIconSize, kCheckIconSize,
                                                kCheckIconSize * 4);
    g_bytes_unref(bytes);
    const int shown = kMidiRowHeight - 1;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, shown, shown, GDK_INTERP_BILINEAR);
    g_object_unref(icon);
    return scaled;
}

// A provider added to a widget's style context reaches that widget alone; a
// drop-down list's own button is an inner child and needs it too.
void AddStyle(GtkWidget* widget, GtkStyleProvider* style)
{
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), style,
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(widget)) {
        // forall also visits the children a widget keeps to itself, which foreach would pass over;
        // the lambda captures nothing, as a C callback must, and gets the style through its data
        // pointer.
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* child, gpointer p) { AddStyle(child, static_cast<GtkStyleProvider*>(p)); },
            style);
    }
}

int ControlId(GtkWidget* widget)
{
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "orl-control"));
}

} // namespace

PreferencesView::PreferencesView(plugin::PreferencesModel& model, GtkWindow* parent) : mModel(model)
{
    platform::MainThreadScope mainThread;
    mModel.Open();
    Build(parent);
    ShowModel();
}

PreferencesView::~PreferencesView()
{
    if (mDialog != nullptr)
        gtk_widget_destroy(mDialog);
    // The tree view and the list store hold references of their own, to the store and to the
    // icons; what is dropped here and below is only ours.
    if (mMidiRows != nullptr)
        g_object_unref(mMidiRows);
    for (GdkPixbuf* icon : mCheckIcons) {
        if (icon != nullptr)
            g_object_unref(icon);
    }
}

void PreferencesView::Build(GtkWindow* parent)
{
    mDialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(mDialog), plugin::kPreferencesTitle);
    gtk_window_set_transient_for(GTK_WINDOW(mDialog), parent);
    gtk_window_set_modal(GTK_WINDOW(mDialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(mDialog), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(mDialog), plugin::kPreferencesWidth, plugin::kPreferencesHeight);

    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, kCompactStyle, -1, nullptr);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(mDialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 0);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, plugin::kPreferencesWidth, plugin::kPreferencesHeight);
    gtk_box_pack_start(GTK_BOX(content), fixed, TRUE, TRUE, 0);

    mCheckIcons[0] = MakeCheckIcon(false);
    mCheckIcons[1] = MakeCheckIcon(true);

    // Each table entry becomes one widget at its own scaled position. The switch makes the widget
    // and connects its signal; the steps after it, style, size and place, are shared by every
    // kind.
    for (const plugin::PrefControl& control : plugin::kPreferencesLayout) {
        GtkWidget* widget = nullptr;
        int height = control.height;
        switch (control.kind) {
        case PrefControlKind::DefaultButton:
        case PrefControlKind::Button:
            widget = gtk_button_new_with_label(control.text);
            g_signal_connect(widget, "clicked", G_CALLBACK(&ButtonClicked), this);
            break;
        case PrefControlKind::GroupBox: widget = gtk_frame_new(control.text); break;
        case PrefControlKind::Label:
            widget = gtk_label_new(control.text);
            gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
            break;
        case PrefControlKind::StatusText:
            // Wrapped within its box; a cause too long for it is shown whole as the tooltip.
            widget = gtk_label_new("");
            gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
            gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
            gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
            gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
            gtk_label_set_lines(GTK_LABEL(widget), kStatusLines);
            gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_END);
            gtk_label_set_max_width_chars(GTK_LABEL(widget), 1); // the size request sets the width
            break;
        case PrefControlKind::ComboBox:
            widget = gtk_combo_box_text_new();
            height = std::min(height, kComboRowUnits);
            g_signal_connect(widget, "changed", G_CALLBACK(&ComboChanged), this);
            break;
        case PrefControlKind::CheckList: {
            mMidiRows = gtk_list_store_new(kColumnCount, GDK_TYPE_PIXBUF, G_TYPE_STRING);
            GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(mMidiRows));
            gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), FALSE);
            gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), GTK_SELECTION_SINGLE);
            mNameColumn = gtk_tree_view_column_new();
            GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
            GtkCellRenderer* name = gtk_cell_renderer_text_new();
            g_object_set(name, "font", kMidiRowFont, "height", kMidiRowHeight, nullptr);
            gtk_tree_view_column_pack_start(mNameColumn, icon, FALSE);
            gtk_tree_view_column_pack_start(mNameColumn, name, TRUE);
            gtk_tree_view_column_add_attribute(mNameColumn, icon, "pixbuf", kColumnIcon);
            gtk_tree_view_column_add_attribute(mNameColumn, name, "text", kColumnName);
            gtk_tree_view_column_set_sizing(mNameColumn, GTK_TREE_VIEW_COLUMN_FIXED);
            gtk_tree_view_append_column(GTK_TREE_VIEW(list), mNameColumn);
            g_signal_connect(list, "button-press-event", G_CALLBACK(&ListPressed), this);
            widget = gtk_scrolled_window_new(nullptr, nullptr);
            gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget), GTK_SHADOW_IN);
            gtk_container_add(GTK_CONTAINER(widget), list);
            // The id maps to the list inside, not to the scrolled window around it that gets
            // placed, so the general entry below skips this kind.
            mControls[control.id] = list;
            break;
        }
        }
        // Comes after the switch because AddStyle reaches only children that exist now, such as
        // the list already put in its scrolled window.
        AddStyle(widget, GTK_STYLE_PROVIDER(style));
        gtk_widget_set_size_request(widget, Scaled(control.width), Scaled(height));
        gtk_fixed_put(GTK_FIXED(fixed), widget, Scaled(control.x), Scaled(control.y));
        // A control with the static id stays out of the map: no handler or refresh needs to find
        // it.
        if (control.id != plugin::kPrefStatic) {
            if (control.kind != PrefControlKind::CheckList)
                mControls[control.id] = widget;
            // The signal handlers get only a widget; this id is how they learn which control it
            // is.
            g_object_set_data(G_OBJECT(mControls[control.id]), "orl-control", GINT_TO_POINTER(control.id));
        }
        if (control.kind == PrefControlKind::DefaultButton) {
            // GTK accepts only a widget that can be the default, so the flag comes before the
            // call; Enter then presses this button.
            gtk_widget_set_can_default(widget, TRUE);
            gtk_window_set_default(GTK_WINDOW(mDialog), widget);
        }
    }
    g_object_unref(style);
    // No device settings program to open on this system.
    gtk_widget_set_sensitive(mControls[plugin::kPrefConfig], FALSE);
    gtk_widget_show_all(content);
}

// find, unlike the index operator, adds no null entry for an id that is not there.
GtkWidget* PreferencesView::Control(EPreferencesControl id) const
{
    const auto it = mControls.find(id);
    return it == mControls.end() ? nullptr : it->second;
}

void PreferencesView::ShowModel()
{
    // Clearing a box and setting its active entry both emit "changed". Without the flag
    // OnComboChanged would take that for a choice by the user and call ShowModel again from inside
    // this loop.
    mSyncing = true;
    for (const auto& [id, widget] : mControls) {
        const plugin::PreferencesModel::Choice* choice = mModel.List(static_cast<EPreferencesControl>(id));
        if (choice == nullptr || !GTK_IS_COMBO_BOX_TEXT(widget))
            continue;
        GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(widget);
        gtk_combo_box_text_remove_all(combo);
        for (const std::string& item : choice->items)
            gtk_combo_box_text_append_text(combo, item.c_str());
        gtk_combo_box_set_active(GTK_COMBO_BOX(combo), choice->selected);
        gtk_widget_set_sensitive(widget, choice->enabled);
    }
    const std::string status = mModel.AudioStatus();
    GtkWidget* statusLabel = mControls[plugin::kPrefAudioStatus];
    gtk_label_set_text(GTK_LABEL(statusLabel), status.c_str());
    gtk_widget_set_tooltip_text(statusLabel, status.c_str());
    // The flag is not a counter: ShowMidiInputRows sets and clears it itself, so it is called
    // after this stretch ends, not within it.
    mSyncing = false;
    ShowMidiInputRows();
}

void PreferencesView::ShowMidiInputRows()
{
    mSyncing = true;
    const std::vector<plugin::PreferencesModel::MidiInputRow>& rows = mModel.MidiInputRows();
    GtkTreeModel* store = GTK_TREE_MODEL(mMidiRows);
    // The same ports: marks change in place, so the list keeps its scroll position and selection.
    if (gtk_tree_model_iter_n_children(store, nullptr) != static_cast<int>(rows.size()))
        gtk_list_store_clear(mMidiRows);
    size_t longest = 0;
    GtkTreeIter iter;
    // Either every row is reused or every row is appended: with equal counts the store has one
    // entry per port, and after a clear there is no first entry, so existing is false from the
    // start.
    bool existing = gtk_tree_model_get_iter_first(store, &iter) != FALSE;
    for (const plugin::PreferencesModel::MidiInputRow& row : rows) {
        if (!existing)
            gtk_list_store_append(mMidiRows, &iter);
        gtk_list_store_set(mMidiRows, &iter, kColumnIcon, mCheckIcons[row.checked ? 1 : 0], kColumnName,
                           row.name.c_str(), -1);
        existing = existing && gtk_tree_model_iter_next(store, &iter) != FALSE;
        longest = std::max(longest, row.name.size());
    }
    // Wide enough for the longest name; the list scrolls sideways beyond its own width.
    const int listWidth = Scaled(190);
    // Bytes stand in for letters, so the width is an estimate that runs wide for names with
    // multi-byte characters. A 40-byte name asks for 40 * 6 + 30 = 270 pixels; a short one gets
    // the list's own width.
    gtk_tree_view_column_set_fixed_width(
        mNameColumn, std::max(listWidth, static_cast<int>(longest) * kPixelsPerNameByte + kNameColumnPadding));
    mSyncing = false;
}

// gtk_dialog_run spins a nested main loop, so timers and the button and list handlers keep running
// while this waits. OnButton stores mResult before it ends that loop, and the dialog is then only
// hidden; the destructor destroys it.
int PreferencesView::Run()
{
    mResult = plugin::kPrefCancel;
    const int response = gtk_dialog_run(GTK_DIALOG(mDialog));
    if (response != plugin::kPrefOK && response != plugin::kPrefCancel) {
        // Closed by the window manager or Escape: as Cancel.
        platform::MainThreadScope mainThread;
        mResult = mModel.Cancel();
    }
    gtk_widget_hide(mDialog);
    return mResult;
}

void PreferencesView::ClickMidiInputRow(int row)
{
    if (mSyncing)
        return;
    platform::MainThreadScope mainThread;
    // The row number is an index into the model's MidiInputRows, which the store mirrors in the
    // same order. A toggle redraws the MIDI rows alone and leaves the drop-down lists as they are.
    mModel.ToggleMidiInput(row);
    ShowMidiInputRows();
}

void PreferencesView::OnComboChanged(GtkComboBox* combo)
{
    if (mSyncing)
        return;
    const int index = gtk_combo_box_get_active(combo);
    if (index < 0)
        return;
    platform::MainThreadScope mainThread;
    mModel.Select(static_cast<EPreferencesControl>(ControlId(GTK_WIDGET(combo))), index);
    // A choice may refill other lists (a device brings its channels and rates).
    ShowModel();
}

// OK and Cancel put the model's result in mResult and send it as the dialog's response, which ends
// Run; a result other than kPrefOK or kPrefCancel would count there as a closed dialog. Apply
// leaves the dialog open and shows what the model holds afterwards. Other ids do nothing.
void PreferencesView::OnButton(EPreferencesControl id)
{
    platform::MainThreadScope mainThread;
    switch (id) {
    case plugin::kPrefOK:
        mResult = mModel.OK();
        gtk_dialog_response(GTK_DIALOG(mDialog), mResult);
        break;
    case plugin::kPrefCancel:
        mResult = mModel.Cancel();
        gtk_dialog_response(GTK_DIALOG(mDialog), mResult);
        break;
    case plugin::kPrefApply:
        mModel.Apply();
        ShowModel();
        break;
    default: break;
    }
}

void PreferencesView::ComboChanged(GtkComboBox* combo, gpointer self)
{
    static_cast<PreferencesView*>(self)->OnComboChanged(combo);
}

void PreferencesView::ButtonClicked(GtkButton* button, gpointer self)
{
    static_cast<PreferencesView*>(self)->OnButton(static_cast<EPreferencesControl>(ControlId(GTK_WIDGET(button))));
}

gboolean PreferencesView::ListPressed(GtkWidget* list, GdkEventButton* event, gpointer self)
{
    // A double click arrives as two presses and a double-press: it toggles twice.
    if (event->type != GDK_BUTTON_PRESS)
        return FALSE;
    GtkTreePath* path = nullptr;
    // A press in the empty space below the last row has no path and changes nothing.
    if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(list), static_cast<gint>(event->x), static_cast<gint>(event->y),
                                       &path, nullptr, nullptr, nullptr))
        return FALSE;
    // The list is flat, so the first index of the path is the row; it is copied out before the
    // path, which owns the array, is freed.
    const int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    static_cast<PreferencesView*>(self)->ClickMidiInputRow(row);
    // FALSE lets the press go on to GTK, which still selects the row.
    return FALSE;
}

} // namespace orl::shell
