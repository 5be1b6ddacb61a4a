"""What a person does on the program's screens, through a WebDriver session:
each function uses the French texts and accessible names the screens show.
"""
from webdriver import ARROW_DOWN, ARROW_UP, ELEMENT

# The texts of the message bubbles without their prefix for screen readers.
BUBBLE_TEXTS = """[...document.querySelectorAll('.message .message-bubble')].map((bubble) =>
  [...bubble.childNodes].filter((node) => !node.classList?.contains('sr-only'))
    .map((node) => node.textContent).join(''))"""
BUBBLES = f"return {BUBBLE_TEXTS};"

CONVERSATION_ITEMS = """[...document.querySelectorAll('.conversation-item')].map((item) => ({
  name: item.querySelector('.conversation-name')?.textContent.trim(),
  preview: item.querySelector('.conversation-preview')?.textContent,
  unread: Number(item.querySelector('.unread-badge')?.textContent ?? 0),
}))"""

DIALOG = "dialog[open]"


def wait_loaded(s, timeout=60):
    """The first screen after start-up: the onboarding or the workspace."""
    return s.wait_for(
        "if (document.querySelector('.workspace')) return 'workspace';"
        "if (document.querySelector('.onboarding')) return 'onboarding';"
        "return null;", timeout=timeout, what="the onboarding or the workspace")


def onboard(s):
    """Creates an identity: the phrase screen, the confirmation tick, "Continuer"; then
    declines the automatic update checks."""
    s.click_button("Créer une nouvelle identité")
    phrase = s.wait_for("const p = document.querySelector('.phrase');"
                        "return p && p.textContent.trim();", what="the phrase")
    if s.execute("return [...document.querySelectorAll('button')].find((b) =>"
                 " b.textContent.trim() === 'Continuer').disabled") is not True:
        raise AssertionError("Continuer is enabled before the tick")
    s.click(s.wait_element(xpath="//label[contains(@class, 'saved-check')]/input"))
    s.click_button("Continuer")
    s.wait_for("return document.querySelector('.workspace') !== null", what="the workspace")
    # Asked once, on the first workspace: no checks of the update feed.
    s.click_button("Non merci", within=DIALOG)
    s.wait_for("return document.querySelector('dialog[open]') === null",
               what="the update question to close")
    return phrase


def dismiss_notification_explanation(s):
    if s.execute("return document.querySelector('.notification-authorization') !== null"):
        s.click_button("Compris")


def open_settings(s):
    s.click_button("Paramètres")
    s.wait_for("return [...document.querySelectorAll('h1')].some((h) =>"
               " h.textContent.trim() === 'Paramètres')", what="the settings")


def back_home(s):
    s.click_button("Retour aux conversations")
    s.wait_for("const shown = (css) => [...document.querySelectorAll(css)].some((e) =>"
               " e.getClientRects().length > 0);"
               "return shown('.home') && !shown('.settings') && !shown('.chat');",
               what="the home screen")


def own_keys(s):
    """The identity and encryption keys that the settings screen shows."""
    return s.wait_for("""
const rows = [...document.querySelectorAll('.settings .info-row')];
const key = (label) => rows.find((row) => row.querySelector('.ui-label')?.textContent.trim()
  === label)?.querySelector('code')?.textContent.trim();
const identity = key('Clé d’identité');
const encryption = key('Clé de chiffrement');
return identity && encryption ? [identity, encryption] : null;
""", what="the keys in the settings")


def configure_relays(s, addresses):
    """Types the relay addresses into the settings' relay list and saves it."""
    present = s.execute("return document.querySelectorAll('.origin-entry input').length")
    for _ in range(len(addresses) - present):
        s.click_button("Ajouter un relais")
    for index, address in enumerate(addresses):
        field = s.wait_element(css=f"#origin-{index}")
        s.clear(field)
        s.type(field, address)
    s.click_button("Sauvegarder")
    s.wait_for("return [...document.querySelectorAll('.settings [role=status]')].some((p) =>"
               " p.textContent.trim() === 'Relais sauvegardés.')", what="the saved relays")


def choose_notification_content(s, value):
    """Chooses the option with the keyboard: a click would open the select's popup menu,
    which holds the pointer and keyboard of the display until it closes."""
    select = s.wait_element(css="#notification-content")
    values = s.execute("return [...arguments[0].options].map((o) => o.value)", {ELEMENT: select})
    steps = values.index(value) - values.index(s.property(select, "value"))
    s.type(select, (ARROW_DOWN if steps > 0 else ARROW_UP) * abs(steps))
    s.wait_for("return document.querySelector('#notification-content').value === arguments[0]"
               " && !document.querySelector('.reception-preferences fieldset').disabled",
               value, what=f"the notification content {value}")


def add_contact_by_keys(s, name, identity, encryption):
    s.click_button("Ajouter un contact")
    s.click(s.wait_element(
        xpath="//dialog[@open]//button[.//strong[normalize-space()='Saisir les clés manuellement']]"))
    for css, text in (("#manual-name", name), ("#manual-identity", identity),
                      ("#manual-encryption", encryption)):
        s.type(s.wait_element(css=css), text)
    s.click_button("Ajouter", within=DIALOG)
    s.wait_for("return document.querySelector('dialog[open]') === null",
               what="the contact dialog to close")


def show_tab(s, label):
    s.click(s.wait_element(
        xpath=f"//nav[@aria-label='Votre messagerie']/button[starts-with(normalize-space(.),"
              f" '{label}')]"))


def open_chat_with(s, name):
    show_tab(s, "Contacts")
    s.click_button(f"Écrire à {name}")
    s.wait_for("return document.querySelector('#message-draft') !== null", what="the chat")


def send(s, text):
    field = s.wait_element(css="#message-draft")
    s.type(field, text)
    if s.property(field, "value") != text:
        raise AssertionError(f"the draft reads {s.property(field, 'value')!r}")
    s.click_button("Envoyer le message")
    wait_bubble(s, text)


def wait_bubble(s, text, timeout=60):
    s.wait_for(f"return {BUBBLE_TEXTS}.includes(arguments[0]);", text, timeout=timeout,
               what=f"the bubble {text!r}")


def bubbles(s):
    return s.execute(BUBBLES)


def conversations(s):
    return s.execute(f"return {CONVERSATION_ITEMS};")


def wait_conversation(s, member, value, timeout=60):
    """The home screen's conversation whose member ("name", "preview") has the value."""
    return s.wait_for(f"return {CONVERSATION_ITEMS}.find((c) => c[arguments[0]] === arguments[1])"
                      " ?? null;", member, value, timeout=timeout,
                      what=f"a conversation whose {member} is {value!r}")


def wait_chat_open(s, timeout=30):
    """The open chat's accessible name ("Conversation avec NAME")."""
    return s.wait_for("return document.querySelector('.chat')?.getAttribute('aria-label')"
                      " ?? null", timeout=timeout, what="an open chat")
