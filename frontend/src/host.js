// The controller's bound methods as the page uses them.
export function createHost(bridge) {
  const call = bridge.call;
  return {
    getConfig: () => call('GetConfig'),
    getServiceStatus: () => call('GetServiceStatus'),
    checkPort: (port) => call('CheckPort', port),
    savePort: (port) => call('SavePort', port),
    startService: () => call('StartService'),
    stopService: () => call('StopService'),
    getProviderTypes: () => call('GetProviderTypes'),
    saveProviders: (providers) => call('SaveProviders', providers),
    testProvider: (provider) => call('TestProvider', provider),
    getSettings: () => call('GetSettings'),
    saveSettings: (settings) => call('SaveSettings', settings),
    cancelTest: () => call('CancelTest'),
    listModels: (provider) => call('ListModels', provider),
    listPrompts: () => call('ListPrompts'),
    readPrompt: (name) => call('ReadPrompt', name),
    savePrompt: (name, text) => call('SavePrompt', name, text),
    resetPrompt: (name) => call('ResetPrompt', name),
    previewPrompts: (item, request) => call('PreviewPrompts', item, request),
    subscribe: bridge.subscribe,
  };
}

// The text of a failed call: the host's error text as received.
export function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}
