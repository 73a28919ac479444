// Says where it is, so that a test sees that a local navigation arrived.
window.chrome.webview.postMessage('m arrived ' + location.pathname.split('/').pop());
