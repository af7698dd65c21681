# Get-StartApps as Windows' StartLayout module offers it, listing the stand-in machine's Start menu
# (tests/powershell/Machine.cs); PowerShell loads the module on the first call, as on Windows.
function Get-StartApps {
    [QuillmereScriptTest.Machine]::Current.StartApps()
}
Export-ModuleMember -Function Get-StartApps
