// Stand-in page controller until the full interface lands: reads the inventory and the Windows
// settings once and lists what it found.
import { callNotificationApi as call } from './notification-api.js';

const content = document.getElementById('content');
const feedback = document.getElementById('feedback');

function show(text) {
  const line = document.createElement('p');
  line.textContent = text;
  content.append(line);
}

function showFailure(error) {
  feedback.hidden = false;
  feedback.textContent = error?.message ?? String(error);
}

content.replaceChildren();
try {
  const inventory = await call('getInventory');
  for (const group of inventory?.groups ?? []) {
    show(`${group.name}: ${group.senders?.length ?? 0} senders`);
  }
} catch (error) {
  showFailure(error);
}
try {
  const settings = await call('getSettings');
  show(`Windows: ${settings?.senders?.length ?? 0} senders`);
} catch (error) {
  showFailure(error);
}
content.setAttribute('aria-busy', 'false');
