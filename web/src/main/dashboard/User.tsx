import { Avatar, Button, Menu, Portal } from '@chakra-ui/react';
import { LuChevronDown, LuLogOut, LuUser } from 'react-icons/lu';
import { userAction } from '../../shared/log';
import { useGlobalState } from '../GlobalState';
import { getDisplayNameOrReturnEmail } from './names';
import { SidebarText } from './SidebarText';

export const LOGGED_OUT_TOAST_ID = 'user-logged-out-toast';

/** The user menu at the top of the sidebar: who is signed in, and "Sign Out". */
export function User({ handleLogout }: { handleLogout: () => void }) {
  const { state } = useGlobalState();
  const displayName = (state.username !== undefined && getDisplayNameOrReturnEmail(state.username)) || 'Guest';
  return (
    // The trigger's id goes through `ids`: the menu places itself at the element of that id.
    <Menu.Root ids={{ trigger: 'user-menu' }}>
      <Menu.Trigger asChild>
        <Button variant={'sidebar' as never} gap="2" tabIndex={0}>
          <Avatar.Root size="2xs">
            <Avatar.Fallback>
              <LuUser />
            </Avatar.Fallback>
          </Avatar.Root>
          <SidebarText data-testid="user-display-name">
            {displayName}
          </SidebarText>
          <LuChevronDown />
        </Button>
      </Menu.Trigger>
      <Portal>
        <Menu.Positioner>
          <Menu.Content>
            <Menu.Item
              value="sign-out"
              onSelect={() => {
                userAction(`[User] Logout user - (${LOGGED_OUT_TOAST_ID})`);
                handleLogout();
              }}
            >
              <LuLogOut />
              Sign Out
            </Menu.Item>
          </Menu.Content>
        </Menu.Positioner>
      </Portal>
    </Menu.Root>
  );
}
