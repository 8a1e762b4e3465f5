// A copy button for a secret shown once. Without script the button stays
// hidden and the secret can be selected by hand.
'use strict';
document.querySelectorAll('button[data-copy]').forEach((button) => {
  const source = document.getElementById(button.dataset.copy);
  if (!source || !navigator.clipboard) {
    return;
  }
  button.hidden = false;
  button.addEventListener('click', () => {
    navigator.clipboard.writeText(source.textContent.trim()).then(() => {
      button.textContent = 'Copied';
    }, () => {
      button.textContent = 'Copy failed: select the text';
    });
  });
});
