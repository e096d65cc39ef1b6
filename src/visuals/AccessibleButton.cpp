// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "AccessibleButton.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickWindow>

namespace {

// Presents a Qt Quick item to assistive technology as a push button with one action. A factory,
// installed when the first button is constructed, wraps such an item in this interface, which
// stores no state and reads name, focus, geometry and action from the item on each query. Requests
// travel the other way through doAction, which emits the item's triggered signal. The setters
// store the new value before they notify, so a client that queries in response to an event sees
// the current state.
class AccessibleButtonInterface : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit AccessibleButtonInterface(AccessibleButton *button) : QAccessibleObject(button) {}

    AccessibleButton *button() const { return static_cast<AccessibleButton *>(object()); }

    QWindow *window() const override { return button()->window(); }
    QAccessibleInterface *parent() const override
    {
        // The container, when set, takes the window's place as accessible parent; with neither
        // there is no parent to report.
        QObject *up = button()->container();
        if (!up)
            up = button()->window();
        return up ? QAccessible::queryAccessibleInterface(up) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? button()->name() : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const AccessibleButton *b = button();
        state.invisible = !b->isVisible();
        state.disabled = !b->isEnabled();
        state.focusable = true;
        state.focused = b->current();
        // The window test comes first because the intersection test dereferences the window. An
        // item that is visible but lies wholly outside the window's area also counts as offscreen.
        state.offscreen = !b->window() || !b->isVisible() ||
                          !QRectF(QPointF(0, 0), b->window()->size()).intersects(b->mapRectToScene(b->boundingRect()));
        return state;
    }
    QRect rect() const override
    {
        const AccessibleButton *b = button();
        if (!b->window())
            return {};
        // Only the top left corner is mapped to the screen; the size is taken from the scene
        // rectangle, so scaling of the item is included.
        const QRectF scene = b->mapRectToScene(b->boundingRect());
        return QRect(b->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast to the action base matters: with two base classes its address can differ from
        // this, and the caller gets only a void pointer.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {button()->actionName()}; }
    QString localizedActionName(const QString &name) const override { return name; }
    QString localizedActionDescription(const QString &name) const override { return name; }
    void doAction(const QString &name) override
    {
        // A name other than the current action name is ignored, so a client holding the name from
        // before a setActionName call triggers nothing.
        if (name == button()->actionName())
            Q_EMIT button()->triggered();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

// Asked with each class name from the object's own up; answers at the first, so a type QML
// derives from ours (one that declares properties of its own) gets this interface too.
QAccessibleInterface *makeInterface(const QString &, QObject *object)
{
    if (auto *button = qobject_cast<AccessibleButton *>(object))
        return new AccessibleButtonInterface(button);
    // Null tells Qt that this factory does not handle the object, and it goes on to the other
    // factories.
    return nullptr;
}

} // namespace

AccessibleButton::AccessibleButton(QQuickItem *parent) : QQuickItem(parent)
{
    // Installed once the toolkit's own factory is (a Qt Quick item exists by now): the factory
    // installed last is asked first.
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

void AccessibleButton::setName(const QString &name)
{
    // An unchanged name stops here, so bindings and screen readers are not notified for nothing.
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void AccessibleButton::setActionName(const QString &name)
{
    if (name == m_actionName)
        return;
    m_actionName = name;
    Q_EMIT actionNameChanged();
}

void AccessibleButton::setContainer(QQuickItem *container)
{
    if (container == m_container)
        return;
    // No accessibility event is sent; parent() reads the container on its next query.
    m_container = container;
    Q_EMIT containerChanged();
}

void AccessibleButton::setCurrent(bool current)
{
    if (current == m_current)
        return;
    m_current = current;
    Q_EMIT currentChanged();
    if (QAccessible::isActive()) {
        QAccessible::State focused;
        // The event marks which state flag changed, not its new value, so it is set for losing
        // focus as well as gaining it. Clients read the value from state().
        focused.focused = true;
        QAccessibleStateChangeEvent change(this, focused);
        QAccessible::updateAccessibility(&change);
        // Only the button gaining focus announces it; the one losing it sends just the state
        // change.
        if (current) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }
}
