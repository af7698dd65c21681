$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false

# One job per run, chosen by the request: tell whether a browser runs, open the notification
# settings page, or set one Windows notification preference and read it back.

$request = ConvertFrom-Json -InputObject $env:QUILLMERE_REQUEST

if ($request.action -eq 'process') {
    # Finding no process of that name is the normal answer, not an error.
    $processes = @(Get-Process -Name $request.process -ErrorAction SilentlyContinue)
    ConvertTo-Json -InputObject ([ordered]@{ running = ($processes.Count -gt 0) }) -Compress
} elseif ($request.action -eq 'open') {
    Start-Process -FilePath 'ms-settings:notifications'
    ConvertTo-Json -InputObject ([ordered]@{ opened = $true }) -Compress
} else {
    # Only the exact id is the global switch: any program can register a sender whose key differs
    # from it in case alone.
    $isGlobal = ($request.id -is [string]) -and [string]::Equals($request.id, '__global__', [StringComparison]::Ordinal)
    if ($isGlobal) {
        $keyPath = 'Software\Microsoft\Windows\CurrentVersion\PushNotifications'
        $valueName = 'ToastEnabled'
    } else {
        $id = $request.id
        # The id becomes the key path below Settings. Windows keeps an id that holds "\" as a chain
        # of keys, so "\" separates keys here too, each of which must be named: a leading, trailing
        # or doubled "\" (which .NET would quietly drop) and "/" are refused before any key is opened.
        if (-not ($id -is [string]) -or $id.Length -eq 0 -or $id.Contains('/') -or $id.Contains('\\') -or
            $id.StartsWith('\', [StringComparison]::Ordinal) -or $id.EndsWith('\', [StringComparison]::Ordinal)) {
            throw 'Invalid Windows sender.'
        }
        $keyPath = 'Software\Microsoft\Windows\CurrentVersion\Notifications\Settings\' + $id
        $valueName = 'Enabled'
    }

    $enabled = [bool]($request.enabled -eq $true)
    $value = 0
    if ($enabled) { $value = 1 }

    $key = $null
    try {
        if ($isGlobal) {
            # Creates the key, with any missing parents, when Windows has not saved the switch yet.
            $key = [Microsoft.Win32.Registry]::CurrentUser.CreateSubKey($keyPath)
        } else {
            # A sender's key is never created: only senders Windows already knows can be set.
            $key = [Microsoft.Win32.Registry]::CurrentUser.OpenSubKey($keyPath, $true)
            if ($null -eq $key) { throw 'This Windows sender is no longer available. Refresh the list.' }
        }
        $key.SetValue($valueName, $value, [Microsoft.Win32.RegistryValueKind]::DWord)
        $readBack = $key.GetValue($valueName)
        if ($readBack -ne $value) { throw 'Windows did not retain the requested setting.' }
        ConvertTo-Json -InputObject ([ordered]@{ enabled = $enabled }) -Compress
    } finally {
        if ($null -ne $key) { $key.Close() }
    }
}
