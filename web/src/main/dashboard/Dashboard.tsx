import { Box, Container } from '@chakra-ui/react';
import type { CognitoUserSession } from 'amazon-cognito-identity-js';
import type { CognitoIdentityCredentials } from 'aws-sdk';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Route, Routes, useLocation } from 'react-router';
import { patchDomain } from '../../cloud/domainApi';
import type { DomainRecord } from '../../cloud/records';
import { getDomains } from '../../cloud/userApi';
import { pageSettings } from '../../settings';
import { debug, error, info, trace, userAction } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { useGlobalState } from '../GlobalState';
import { Domain } from '../modules/Domain';
import { Applications } from '../updates/Applications';
import { Banner } from './Banner';
import { domainIdAt } from './domainAddress';
import { useHandleLogout } from './handleLogout';
import { isDevUserName, sortByText, splitDomains } from './names';
import { idTokenSub } from './session';
import { SESSION_CHECK_MS, checkSession, hasSignedInSession } from './sessionKeeper';
import { SigningOutProvider } from './signingOut';
import { Sidebar } from './Sidebar';
import { useInterval } from './useInterval';

trace('[Dashboard] <Dashboard>');

// The launcher is no browser: no context menu anywhere on the page.
document.addEventListener('contextmenu', (event) => event.preventDefault());

export const DOMAIN_REFRESH_MS = 300000;

const RENAME_FAILED_TEXT =
  'Try again in a few moments or restart the app. If the problem persists, contact customer support';

/** The own and the shared domains of `domains` for the signed-in user. */
export function getOtherDomains(
  credentials: CognitoIdentityCredentials | undefined,
  session: CognitoUserSession | undefined,
  domains: DomainRecord[] | undefined,
): { myDomains: DomainRecord[]; otherDomains: DomainRecord[] } {
  if (!domains || !credentials) return { myDomains: [], otherDomains: [] };
  return splitDomains(domains, idTokenSub(session));
}

/**
 * The Modules page of the domain whose id is the address's last segment. The id is a value of the
 * route, never part of its pattern: an id such as ":x" or "*" would be read as a pattern that
 * takes other domains' addresses, and one holding "%20" would never match its own address.
 * Nothing shows while the list holds no such domain.
 */
function DomainPage({
  domains,
  handleUpdateDomainsAndProjects,
}: {
  domains: DomainRecord[];
  handleUpdateDomainsAndProjects: () => void;
}) {
  const domainId = domainIdAt(useLocation().pathname);
  const domain = domains.find((d) => d.domainId === domainId);
  if (!domain) return null;
  // The page's key is its domain: one page handed on to the next domain would keep the list,
  // the dialogs and the load under way of the last one.
  return <Domain key={domain.domainId} domain={domain} handleUpdateDomainsAndProjects={handleUpdateDomainsAndProjects} />;
}

export function Dashboard() {
  const { state, setState } = useGlobalState();
  info('[Dashboard] Component mounted');

  // Timer ticks and late completions read the state of the latest render through this.
  const latest = useRef(state);
  latest.current = state;

  const [domains, setDomains] = useState<DomainRecord[]>([]);
  const [myDomains, setMyDomains] = useState<DomainRecord[]>([]);
  const [otherDomains, setOtherDomains] = useState<DomainRecord[]>([]);
  const [loadingDomains, setLoadingDomains] = useState(true);
  const domainsRef = useRef<DomainRecord[]>([]);
  const loading = useRef(false);
  const renaming = useRef(false);
  const signingOut = useRef(false);

  const emptyDomains = useCallback(() => {
    domainsRef.current = [];
    setDomains([]);
  }, []);
  const handleLogout = useHandleLogout(signingOut, emptyDomains);

  const updateDomainsAndProjects = useCallback(
    async (credentials: CognitoIdentityCredentials | undefined, session: CognitoUserSession | undefined) => {
      if (signingOut.current || loading.current) return;
      // The second half only narrows the types: the helper has already signed out when either is missing.
      if (!hasSignedInSession(credentials, session, handleLogout) || !session || !credentials) return;
      loading.current = true;
      try {
        const list = await getDomains(credentials, latest.current.config?.environment);
        // A reply that lands after the sign-out began must not bring the domains back.
        if (signingOut.current) return;
        // Sorted and split before anything is stored: a list that cannot be is a failed load.
        const sorted = sortByText(list, (d) => d.domainName);
        const split = getOtherDomains(credentials, session, sorted);
        domainsRef.current = sorted;
        setDomains(sorted);
        info(`[Dashboard] Success: Domains updated (${sorted.length})`);
        setMyDomains(split.myDomains);
        setOtherDomains(split.otherDomains);
        setLoadingDomains(false);
      } catch (reason) {
        error('[Dashboard] Failed to get domains');
        debug(`[Dashboard] ${reason instanceof Error ? reason.message : String(reason)}`);
      } finally {
        loading.current = false;
      }
    },
    [handleLogout],
  );

  const handleUpdateDomainsAndProjects = useCallback(() => {
    void updateDomainsAndProjects(latest.current.credentials, latest.current.cognitoUserSession);
  }, [updateDomainsAndProjects]);

  useEffect(() => {
    handleUpdateDomainsAndProjects();
    // Once when the frame is mounted; the timer and the pages ask for the later loads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useInterval(handleUpdateDomainsAndProjects, DOMAIN_REFRESH_MS);
  useInterval(() => checkSession({ state: latest, setState, signingOut, handleLogout }), SESSION_CHECK_MS);

  useEffect(() => {
    const devDomains = pageSettings().devUserEmailDomains ?? [];
    const isDevUser = isDevUserName(state.username, devDomains);
    setState((current) => ({ ...current, isDevUser }));
  }, [state.username, setState]);

  const handleRenameDomain = useCallback(
    async (domainId: string, newName: string) => {
      userAction(`[Dashboard] Renaming domain - dID(${domainId}) newName: ${newName}`);
      const { credentials, config } = latest.current;
      if (!credentials) {
        error('[Dashboard] Credentials does not exist');
        return;
      }
      if (!config?.environment) {
        error('[Dashboard] Environment does not exist');
        return;
      }
      if (renaming.current) return;
      renaming.current = true;
      const domain = domainsRef.current.find((d) => d.domainId === domainId);
      if (!domain) {
        error(`[Dashboard] Domain does not exist - dID(${domainId})`);
        renaming.current = false;
        return;
      }
      try {
        await patchDomain(credentials, { ...domain, domainName: newName }, config.environment);
        info(`[Dashboard] Success:Domain renamed "${newName}" - dID(${domainId})`);
        toaster.success({ id: `domain-renamed${domainId}`, title: 'Domain renamed', description: `"${newName}"` });
        await updateDomainsAndProjects(latest.current.credentials, latest.current.cognitoUserSession);
        renaming.current = false;
      } catch {
        error(`[Dashboard] Failed to rename domain - dID(${domainId})`);
        renaming.current = false;
        toaster.error({ id: `domain-renamed${domainId}`, title: 'Could not rename domain', description: RENAME_FAILED_TEXT });
      }
    },
    [updateDomainsAndProjects],
  );

  return (
    <Box id="dashboard" bg="gray.50" overflow="hidden" minH="calc(100vh - var(--app-titlebar-height))">
      <Box
        id="sidebar_wrapper"
        position="absolute"
        left="0"
        w="app.sidebar.width"
        minH="calc(100vh - var(--app-titlebar-height))"
        boxShadow="lg"
        overflow="hidden"
      >
        <Sidebar
          myDomains={myDomains}
          otherDomains={otherDomains}
          loadingDomains={loadingDomains}
          handleRenameDomain={handleRenameDomain}
          handleLogout={handleLogout}
        />
      </Box>
      {/* The sidebar's width is a size token; margins read spacing tokens, where the bare name
          resolves to nothing and the content slid under the sidebar. */}
      <Box
        id="dashboard_content"
        ml="{sizes.app.sidebar.width}"
        h="calc(100vh - var(--app-titlebar-height))"
        overflowY="auto"
      >
        <Container maxW="800px" py="5">
          <Banner />
          <Routes>
            {/* Matched as written: the router matches paths in any case by default, and the
                domain "Applications" would open this page instead of its own. */}
            <Route
              path="applications"
              caseSensitive
              element={
                <SigningOutProvider value={signingOut}>
                  <Applications />
                </SigningOutProvider>
              }
            />
            <Route
              path=":domainId"
              element={<DomainPage domains={domains} handleUpdateDomainsAndProjects={handleUpdateDomainsAndProjects} />}
            />
          </Routes>
        </Container>
      </Box>
    </Box>
  );
}
