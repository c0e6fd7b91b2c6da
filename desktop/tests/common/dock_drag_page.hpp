// Page code that moves dock panels as a user's drag does, through the dock library's own drag
// handlers, for page scripts in headless Chromium (where no real drag crosses pages):
// `dragTab(tab)` starts a drag on a tab element and ends it, and answers the drag's data as it
// carried it (type to text); `dropOnGroup(content, data)` enters, moves over and drops a drag
// carrying `data` in the middle of a group's content element, and answers whether the view took
// the drag over it.
#pragma once

namespace ozmira_desktop_test {

inline constexpr const char* kDockDragScript = R"(
    const dragTab = (tab) => {
        const data = new DataTransfer()
        tab.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true,
                                                        dataTransfer: data }))
        tab.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: data }))
        return Object.fromEntries(data.types.map((type) => [type, data.getData(type)]))
    }
    const dropOnGroup = (content, data) => {
        const rect = content.getBoundingClientRect()
        const transfer = new DataTransfer()
        for (const [type, text] of Object.entries(data)) transfer.setData(type, text)
        const at = { clientX: rect.left + rect.width / 2, clientY: rect.top + rect.height / 2 }
        const fire = (kind) => {
            const event = new DragEvent(kind, { bubbles: true, cancelable: true,
                                                dataTransfer: transfer, ...at })
            content.dispatchEvent(event)
            return event
        }
        fire('dragenter')
        fire('dragover')
        const accepted = content.classList.contains('dv-drop-target') ||
            content.ownerDocument.querySelector('.dv-drop-target-dropzone') !== null
        fire('drop')
        return accepted
    }
)";

}  // namespace ozmira_desktop_test
