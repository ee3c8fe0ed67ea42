import { IconButton, Menu, Portal } from '@chakra-ui/react';
import { LuEllipsisVertical } from 'react-icons/lu';
import { trace, userAction } from '../../shared/log';

trace('[AppMenu] <AppMenu>');

export interface AppMenuProps {
  isDisabled: boolean;
  /** The card's uninstall operation; it calls the callback once the application is gone. */
  uninstallApp: (done: () => void) => void;
}

export function AppMenu({ isDisabled, uninstallApp }: AppMenuProps) {
  return (
    <Menu.Root
      onSelect={(details) => {
        // The menu closes itself on a choice.
        if (details.value !== 'uninstall') return;
        userAction('[AppMenu] Uninstalling app');
        uninstallApp(() => {});
      }}
    >
      <Menu.Trigger asChild>
        <IconButton aria-label="Application menu" variant="ghost" size="sm" rounded="full" disabled={isDisabled}>
          <LuEllipsisVertical />
        </IconButton>
      </Menu.Trigger>
      <Portal>
        <Menu.Positioner>
          <Menu.Content>
            <Menu.Item value="uninstall">Uninstall</Menu.Item>
          </Menu.Content>
        </Menu.Positioner>
      </Portal>
    </Menu.Root>
  );
}
