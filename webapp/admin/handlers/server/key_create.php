<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\keysPage;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\serverStatus;
use function Quorix\Web\Admin\textField;

return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = ['name' => trim($request->field('name')), 'key' => trim($request->field('key'))];
    $made = command($app, $request, $operator, ['sshKey', 'create', '--name=' . $typed['name'], '--key=' . $typed['key']]);
    if (!$made->success) {
        return keysPage($app, $request, $operator, serverFailure($made), $typed, serverStatus($made));
    }
    flash(true, 'Key ' . $typed['name'] . ' added (' . textField($made->first('ssh_key'), 'fingerprint') . '): it can log in as root.');
    return Page::redirect('/server/keys');
});
