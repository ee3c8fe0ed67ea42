import { Switch } from '@chakra-ui/react';
import { userAction } from '../../shared/log';
import { useGlobalState } from '../GlobalState';
import { Tooltip } from './Tooltip';

export const ADMIN_MODE_HINT = 'This feature enables editing capabilites and changes can lead to loss of data or modules';

/** The "Admin Mode" switch: shows the editing controls of the dashboard and the Modules page. */
export function SwitchUIAdminMode() {
  const { state, setState } = useGlobalState();
  const checked = state.preferences?.ui_adminmode === true;
  return (
    <Tooltip content={ADMIN_MODE_HINT} showArrow positioning={{ placement: 'right' }}>
      <Switch.Root
        ids={{ root: 'switch-ui-adminmode' }}
        size="sm"
        colorPalette="blue"
        checked={checked}
        onCheckedChange={({ checked: next }) => {
          userAction(`[SwitchUIAdminMode] Toggle admin mode - ${next}`);
          // The switch owns the whole record: it holds only the new position.
          setState((current) => ({ ...current, preferences: { ui_adminmode: next } }));
        }}
      >
        <Switch.HiddenInput />
        <Switch.Control />
        <Switch.Label fontSize="app.sidebar.fontSize">{'\u00a0Admin Mode'}</Switch.Label>
      </Switch.Root>
    </Tooltip>
  );
}
